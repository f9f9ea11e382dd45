import { mount } from 'svelte';
import './styles/global.css';
import './styles/tabs.css';
import './lib/generated/loops.css';
import MainPage from './views/MainPage.svelte';

const target = document.getElementById('app');
if (target) mount(MainPage, { target });
